"""Shows a Markdown file in the terminal."""
