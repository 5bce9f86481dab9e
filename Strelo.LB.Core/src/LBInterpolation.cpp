// Bilinear interpolation on a unit cell.
