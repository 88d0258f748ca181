// Application services.
