// Opens the console on the process's own descriptors before main runs.
