// The in-place streaming step (propagate).
