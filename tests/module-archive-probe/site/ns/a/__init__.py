NAME = 'a'


def main():
    return 'main of a'
