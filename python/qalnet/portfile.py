"""Finding the host's port file and reading the port it names
(docs/protocol.md, section 1)."""
import os
import re
import stat

from .errors import QalnetError

PORT_FILE_NAME = "tarvex.port"


def host_folder(environ=None):
    """The folder the host writes its files into: USERPROFILE, or on other
    systems than Windows HOME when USERPROFILE is unset; None when that names
    no folder (unset, or set but empty), where a host writes no file."""
    environ = os.environ if environ is None else environ
    folder = environ.get("USERPROFILE")
    if folder is None and os.name != "nt":
        folder = environ.get("HOME")
    return folder or None


def default_port_file(name=PORT_FILE_NAME):
    """The path of the port file called `name` in the host's folder. Raises
    QalnetError when no folder is named."""
    folder = host_folder()
    if folder is None:
        raise QalnetError("neither USERPROFILE nor HOME names a folder: give the port file's path")
    return os.path.join(folder, name)


# The port file, read as the module's client reads it (docs/protocol.md,
# "Reading the port file").
PORT_NUMBER = re.compile(rb"[ \t\v\f\r]*([+-]?[0-9]+)")


def read_port(path):
    """The port that the port file names, or None when it names none."""
    try:
        # Without blocking, and only a regular file: a FIFO or a device at
        # the path must not hang or flood the reader.
        fd = os.open(path, os.O_RDONLY | getattr(os, "O_NONBLOCK", 0))
    except OSError:
        return None
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return None
        head = os.read(fd, 10)
    finally:
        os.close(fd)
    line = head.split(b"\n", 1)[0][:9]  # the first 9 bytes of the first line
    number = PORT_NUMBER.match(line)
    if number is None:
        return None
    if number.end() == 9 and head[9:10].isdigit():
        return None  # the digits go on past the 9 bytes
    port = int(number.group(1))
    return port if 1 <= port <= 65535 else None
