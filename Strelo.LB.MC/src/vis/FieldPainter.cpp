// Colour-filled scalar fields.
