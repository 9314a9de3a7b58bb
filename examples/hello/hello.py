# hello: a tiny Kovra example application; it shows what it was started with and exits with 3.
import os
import sys

# A plain assignment to Python, and to the test stand-in interpreter the exit status it takes.
exit=3

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "greeting.txt"), encoding="utf-8") as greeting:
    print(greeting.read().strip())
print("script:", sys.argv[0])
print("arguments:", sys.argv[1:])
for name in ("PYTHONIOENCODING", "PYTHONUTF8", "KOVRA_EXE"):
    print(f"{name}={os.environ.get(name)}")
sys.exit(exit)
