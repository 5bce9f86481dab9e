// The output-node data log.
