import click
from rich.console import Console
from rich.markdown import Markdown

from mdshow import __doc__ as summary


@click.command(help=summary)
@click.argument("path", type=click.Path(exists=True, dir_okay=False))
def main(path):
    with open(path, encoding="utf-8") as source:
        Console().print(Markdown(source.read()))
