// The C interface of the terminal core.
