// Construction, field loading, node count, rest start and teardown of the engine.
