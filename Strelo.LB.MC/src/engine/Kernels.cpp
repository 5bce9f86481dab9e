// The equilibrium and the moments of one node (equi, mak).
