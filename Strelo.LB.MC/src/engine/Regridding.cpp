// Interpolation of the populations onto a grid of another size.
