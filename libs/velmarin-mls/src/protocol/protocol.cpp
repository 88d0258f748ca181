// RFC 9420 protocol core.
