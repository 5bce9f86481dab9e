// A drawing surface that records every call.
