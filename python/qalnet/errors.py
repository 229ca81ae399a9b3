"""The errors of the qalnet package."""


class QalnetError(Exception):
    """Something the package refused or could not do; the message says what."""


class NoHost(QalnetError):
    """No host to be reached: the port file is missing or names no port,
    nothing listens there, the connection reached itself, or the listener is
    another user's. Waiting may help."""


class BadRequest(QalnetError, ValueError):
    """A request the host could not end where it ends: not UTF-8, or its "/>"
    missing, repeated or not at its end, or holding "</response>"."""
