# Left out of the program by the project's exclude.
