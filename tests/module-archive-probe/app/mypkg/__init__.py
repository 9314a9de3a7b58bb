"""A package of archived modules, data files and a subpackage."""
