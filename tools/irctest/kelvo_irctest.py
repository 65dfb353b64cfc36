"""irctest controller for Kelvo: writes Kelvo.ini into a folder of its own, puts the kelvo binary
there (the program reads its settings and files beside itself) and starts it on Qt's offscreen
platform. KELVO_BINARY names the built binary."""

import os
from pathlib import Path
import shutil
from typing import Optional, Type

from irctest import authentication, tls
from irctest.basecontrollers import BaseClientController, DirectoryBasedController

SETTINGS = """; written by the irctest controller
AutoConnect=1
AutoReconnect=1
CheckForUpdates=0
Logging=0
Codepage=utf8
Nick1=kelvotest
Nick2=kelvotest2
Ident=kelvo
Realname=Kelvo under irctest
Server={server}
ServerPort={port}
ServerSecure={secure}
ServerSecureBehaviour=2
ServerFingerprints={fingerprints}
SaslMechanism={mechanism}
SaslUser={user}
SaslPass={password}
SaslKeyFile={keyfile}
"""


def _one_line(text: Optional[str]) -> str:
    # A value is one line of the settings file; none of the suite's values holds a break.
    value = text or ""
    assert "\r" not in value and "\n" not in value, value
    return value


class KelvoController(BaseClientController, DirectoryBasedController):
    software_name = "Kelvo"
    supported_sasl_mechanisms = {
        "PLAIN",
        "ECDSA-NIST256P-CHALLENGE",
        "SCRAM-SHA-256",
    }
    supports_sts = True

    def run(
        self,
        hostname: str,
        port: int,
        auth: Optional[authentication.Authentication],
        tls_config: Optional[tls.TlsConfig] = None,
    ) -> None:
        if tls_config is None:
            tls_config = tls.TlsConfig(enable=False, trusted_fingerprints=[])
        assert self.proc is None
        self.create_config()
        assert self.directory

        mechanism = user = password = keyfile = ""
        if auth:
            mechanism = auth.mechanisms[0].to_string() if auth.mechanisms else ""
            user = _one_line(auth.username)
            password = _one_line(auth.password)
            if auth.ecdsa_key:
                keyfile = "sasl_key.pem"
                key_path = self.directory / keyfile
                key_path.write_text(auth.ecdsa_key)
                key_path.chmod(0o600)

        settings = self.directory / "Kelvo.ini"
        settings.write_bytes(
            SETTINGS.format(
                server=hostname,
                port=port,
                secure=1 if tls_config.enable else 0,
                fingerprints=",".join(tls_config.trusted_fingerprints),
                mechanism=mechanism,
                user=user,
                password=password,
                keyfile=keyfile,
            )
            .replace("\n", "\r\n")
            .encode("utf-8")
        )
        settings.chmod(0o600)

        binary = self.directory / "kelvo"
        if not binary.exists():
            source = Path(os.environ["KELVO_BINARY"])
            try:
                os.link(source, binary)
            except OSError:
                shutil.copy2(source, binary)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        self.proc = self.execute([binary], env=env)


def get_irctest_controller_class() -> Type[KelvoController]:
    return KelvoController
