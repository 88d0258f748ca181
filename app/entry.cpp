// The application's entry point, called by the runner.
extern "C" __attribute__((visibility("default"))) int velmarin_app_main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    return 0;
}
