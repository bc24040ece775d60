"""The README's install commands, run as written on a fresh copy of the
checkout with another Python 3.11 first on PATH."""

import json
import os
import pathlib
import shlex
import shutil
import subprocess
import textwrap

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
SECTION = "## Install on another machine"
# What the install must give: every module, each under the name it is imported by.
MODULES = ["qxpostgre.qxpostgre", "qxpostgre.dbstates", "qxthread", "qxasyncthread", "qxpyqt5",
           "qxregular", "qxcontainer", "qxencryption"]
# Stands for pyenv's or conda's interpreter, which lacks Debian's build
# packages; failing outright, it also catches a command that runs a bare
# python3 or python.
OTHER_PYTHON = """\
#!/bin/sh
echo "$0 was run: the install commands must not take the first Python on PATH" >&2
exit 1
"""
# The build's share of a machine that others use too, and the README's
# build time is given for four cores.
BUILD_CORES = 4


def readme_commands():
    """The shell commands in the install section's code blocks (indented
    four spaces), continuation lines joined."""
    text = (ROOT / "README.md").read_text()
    assert SECTION in text, "the README has no install section"
    section = text.split(SECTION, 1)[1].split("\n## ", 1)[0]
    commands, pending = [], ""
    for line in section.splitlines():
        if not line.startswith("    "):
            continue
        pending += line.strip()
        if pending.endswith("\\"):
            pending = pending[:-1] + " "
        else:
            commands.append(pending)
            pending = ""
    return commands


def fresh_copy(target):
    """The files git tracks, as the working tree has them: what a clone gives."""
    def names(*options):
        out = subprocess.run(["git", "-C", str(ROOT), "ls-files", "-z", *options],
                             check=True, capture_output=True, text=True).stdout
        return set(filter(None, out.split("\0")))

    for name in sorted(names() - names("--deleted")):
        (target / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(ROOT / name, target / name)


def other_python_first(folder):
    """An environment like the user's, with another python3.11 first on PATH."""
    folder.mkdir()
    for name in ("python3.11", "python3", "python"):
        (folder / name).write_text(OTHER_PYTHON)
        (folder / name).chmod(0o755)
    # The test run's own venv and pip settings (this machine's wheel folder)
    # are not the user's.
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("PIP_", "PYTHON", "QX_")) and k not in ("VIRTUAL_ENV", "LD_PRELOAD")}
    env["PIP_CONFIG_FILE"] = os.devnull
    env["PATH"] = os.pathsep.join([str(folder), env.get("PATH", "")])
    assert shutil.which("python3.11", path=env["PATH"]) == str(folder / "python3.11")
    return env


CHECK = textwrap.dedent("""\
    import importlib, importlib.metadata, json
    from packaging.requirements import Requirement

    modules = {name: importlib.import_module(name).__file__ for name in %r}
    dist = importlib.metadata.distribution("qx-utilities")
    extras = {}
    for extra in dist.metadata.get_all("Provides-Extra") or []:
        for text in dist.requires or []:
            req = Requirement(text)
            if req.marker is not None and req.marker.evaluate({"extra": extra}):
                try:
                    version = importlib.metadata.version(req.name)
                except importlib.metadata.PackageNotFoundError:
                    version = None
                extras.setdefault(extra, []).append(
                    [str(req), version, version is not None and req.specifier.contains(version)])
    print(json.dumps({"modules": modules, "extras": extras}))
    """) % (MODULES,)


@pytest.mark.fresh_build
def test_readme_install_commands_work_as_written(tmp_path):
    commands = readme_commands()
    apt = [c for c in commands if shlex.split(c)[:2] == ["apt-get", "install"]]
    pips = [c for c in commands if "pip install" in c]
    assert len(apt) == 1, commands
    # One install builds the package once, with every extra.
    assert len(pips) == 1, commands

    # apt-get cannot run here (root, network); ./run installed what it names,
    # and a name that is not installed is a mistake in the README.
    packages = [w for w in shlex.split(apt[0])[2:] if not w.startswith("-")]
    status = subprocess.run(["dpkg-query", "-W", "-f=${Package} ${Status}\\n", *packages],
                            capture_output=True, text=True)
    installed = {line.split()[0] for line in status.stdout.splitlines()
                 if line.endswith("install ok installed")}
    assert installed == set(packages), sorted(set(packages) - installed)

    clone = tmp_path / "clone"
    fresh_copy(clone)
    env = other_python_first(tmp_path / "other-python")
    cores = sorted(os.sched_getaffinity(0))[:BUILD_CORES]
    for command in commands:
        if command in apt:
            continue
        result = subprocess.run(["bash", "-c", command], cwd=clone, env=env, capture_output=True,
                                text=True, timeout=1800,
                                preexec_fn=lambda: os.sched_setaffinity(0, cores))
        assert result.returncode == 0, f"{command}\n{(result.stdout + result.stderr)[-4000:]}"

    # The venv is the one the pip command belongs to; the check runs outside
    # the copy, so that its source folders cannot stand in for the install.
    venv = (clone / shlex.split(pips[0])[0]).parent.parent
    result = subprocess.run([str(venv / "bin" / "python"), "-I", "-c", CHECK], cwd=tmp_path,
                            env=dict(env, QT_QPA_PLATFORM="offscreen"), capture_output=True,
                            text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    found = json.loads(result.stdout)
    outside = {name: path for name, path in found["modules"].items()
               if not pathlib.Path(path).resolve().is_relative_to(venv.resolve())}
    assert not outside, outside
    assert set(found["extras"]) == {"psycopg2", "PyQt5"}
    unmet = [req for reqs in found["extras"].values() for req in reqs if not req[2]]
    assert not unmet, unmet
