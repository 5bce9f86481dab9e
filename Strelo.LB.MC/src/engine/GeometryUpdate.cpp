// Live geometry updates at the same size and at a new size.
