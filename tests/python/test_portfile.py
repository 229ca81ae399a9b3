"""Finding the port file and reading the port it names."""
import os
import threading
import unittest

import qalnet
from hosts import Folder


class ReadPort(Folder):
    def test_every_documented_form(self):
        # (content, the port it names): what a host writes, what a user
        # writes by hand, and what names no port.
        table = [("40123", 40123), ("40123\n", 40123), ("40123\r\n", 40123),
                 ("  40123", 40123), ("\t40123", 40123), ("+40123", 40123),
                 ("40123abc", 40123), ("40123 40124", 40123), ("000040123", 40123),
                 ("0000040123", None), ("-40123", None), ("70000", None), ("0", None),
                 ("port 40123", None), ("", None), ("\n40123", None), ("+", None)]
        for content, port in table:
            with self.subTest(content=content):
                self.write_port_file(content)
                self.assertEqual(qalnet.read_port(self.port_file), port)

    def test_no_file_and_no_regular_file_name_none(self):
        self.assertIsNone(qalnet.read_port(self.port_file))
        self.assertIsNone(qalnet.read_port(self.folder))
        if hasattr(os, "mkfifo"):
            os.mkfifo(self.port_file)
            # A writer that never writes: a blocking reader would hang.
            result = []
            reader = threading.Thread(target=lambda: result.append(
                qalnet.read_port(self.port_file)), daemon=True)
            reader.start()
            reader.join(5)
            self.assertEqual(result, [None])


class HostFolder(unittest.TestCase):
    def test_the_host_folder_of_each_environment(self):
        table = [({"USERPROFILE": "/u", "HOME": "/h"}, "/u"), ({"HOME": "/h"}, "/h"),
                 ({"USERPROFILE": "", "HOME": "/h"}, None), ({}, None), ({"HOME": ""}, None)]
        for environ, folder in table:
            with self.subTest(environ=environ):
                self.assertEqual(qalnet.host_folder(environ), folder)

    def test_no_folder_is_an_error_that_says_so(self):
        saved = {name: os.environ.pop(name, None) for name in ("USERPROFILE", "HOME")}
        try:
            with self.assertRaisesRegex(qalnet.QalnetError, "USERPROFILE nor HOME"):
                qalnet.default_port_file()
        finally:
            os.environ.update({k: v for k, v in saved.items() if v is not None})


if __name__ == "__main__":
    unittest.main()
