// The geometry matrix and its world-to-grid transform.
