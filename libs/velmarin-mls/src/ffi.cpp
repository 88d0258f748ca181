// The C interface of the MLS engine.
