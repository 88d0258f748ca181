// The C interface of the shell protocol.
