import warnings


def fail():
    raise ValueError('from the archive')


def warn():
    warnings.warn('careful')
