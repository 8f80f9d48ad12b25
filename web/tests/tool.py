"""The native program on the files the page is given."""

import subprocess


def native(tool, folder, case):
    """The tool's output bytes (or None) and its standard error line."""
    target = case.get("target")
    reference = case.get("reference")
    target_path = str(folder / target[0]) if target else str(folder / "missing.bmp")
    reference_path = str(folder / reference[0]) if reference else target_path
    output = folder / "native-output.bmp"
    if output.exists():
        output.unlink()
    numbers = [str(v) for v in list(case["find"]) + list(case["new"])]
    run = subprocess.run([tool, reference_path, target_path, str(output)] +
                         numbers, capture_output=True, timeout=60)
    message = run.stderr.decode().rstrip("\n")
    if run.returncode == 0:
        return output.read_bytes(), message
    return None, message
