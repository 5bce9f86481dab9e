// The high-resolution timer.
