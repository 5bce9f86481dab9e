// Composition and inversion of affine transforms.
