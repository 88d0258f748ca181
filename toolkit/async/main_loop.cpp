// The GLib main loop glue of the async runtime.
