"""The sample project: a greeting that shows what the packed interpreter imports."""
