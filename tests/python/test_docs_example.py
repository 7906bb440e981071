"""The example in docs/python.md runs as written (against a service on a free port)."""
import re
import subprocess
import sys

from conftest import SOURCE_DIR


def test_the_python_example_runs(service):
    text = (SOURCE_DIR / "docs" / "python.md").read_text(encoding="utf-8")
    example = re.search(r"```python\n(.*?)```", text, re.S).group(1)
    assert '"127.0.0.1", 7690' in example
    code = example.replace('"127.0.0.1", 7690', f'"127.0.0.1", {service.port}')
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60,
                            env={**__import__("os").environ, "PYTHONPATH": str(SOURCE_DIR / "python")})
    assert result.returncode == 0, result.stderr
    assert "foot vertices" in result.stdout and "ms between frames" in result.stdout
