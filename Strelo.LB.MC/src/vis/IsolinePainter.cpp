// Isolines of the scalar fields.
