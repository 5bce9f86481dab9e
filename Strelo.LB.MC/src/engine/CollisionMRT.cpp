// The collision sweep with the multiple-relaxation-time operator.
