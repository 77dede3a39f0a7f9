"""cmake --install puts the package where Debian's python3 finds it."""

import os
import pathlib
import subprocess
import sys



def build_settings():
    names = ("WAVE_BUILD_DIR", "WAVE_PYTHON_INSTALL_DIR", "CMAKE_COMMAND")
    missing = [name for name in names if not os.environ.get(name)]
    if missing:
        raise RuntimeError(f"{', '.join(missing)} not set: run the tests through ctest")
    return [os.environ[name] for name in names]


def test_install_dir_is_on_the_interpreters_path_under_usr_and_usr_local():
    _, site, _ = build_settings()
    assert not os.path.isabs(site)
    for prefix in ("/usr", "/usr/local"):
        assert os.path.join(prefix, site) in sys.path, (prefix, site, sys.path)


def test_installed_package_imports_and_decodes(tmp_path):
    build, site, cmake = build_settings()
    prefix = tmp_path / "prefix"
    subprocess.run([cmake, "--install", build, "--prefix", prefix, "--component", "python"],
                   check=True, capture_output=True)
    package = prefix / site / "zeq"
    assert sorted(p.name for p in package.iterdir() if p.suffix == ".py") == [
        "__init__.py", "_errors.py", "pillow.py"]
    # A fresh interpreter that sees the installed package and nothing of
    # the build tree.
    script = (
        "import numpy, zeq, zeq.pillow; from PIL import Image; import io\n"
        "a = numpy.arange(48, dtype=numpy.uint8).reshape(6, 8)\n"
        "d = zeq.encode(a, levels=1, bits=8, threshold=0)\n"
        "assert Image.open(io.BytesIO(d)).size == (8, 6)\n"
        "print(zeq.__file__)\n")
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONPATH"] = str(prefix / site)
    done = subprocess.run([sys.executable, "-c", script], env=env, cwd=tmp_path,
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert pathlib.Path(done.stdout.strip()).parent == package
