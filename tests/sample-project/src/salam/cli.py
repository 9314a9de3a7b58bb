import sys

import pip


def main():
    print("salam pip " + pip.__version__ + " " + " ".join(sys.argv[1:]))
    return 7
