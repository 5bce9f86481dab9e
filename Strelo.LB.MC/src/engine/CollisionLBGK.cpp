// The collision sweep with the single-relaxation-time operator.
