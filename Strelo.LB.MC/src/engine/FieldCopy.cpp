// Copies of the field grids between two time steps, and the field accessors.
