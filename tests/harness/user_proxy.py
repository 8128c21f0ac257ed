"""The user's proxy settings in a Wine prefix, as Windows keeps them under
HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings: the
Connections\\DefaultConnectionSettings blob (what WinHttpGetIEProxyConfigForCurrentUser
reads, on Windows and under Wine) and the ProxyEnable / ProxyServer / ProxyOverride /
AutoConfigURL values beside it.

    import user_proxy
    prefix.import_reg(user_proxy.reg_text(proxy="127.0.0.1:3128", bypass="localhost"))
"""
import struct

KEY = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"

# Flags of the blob.
DIRECT = 0x1
PROXY = 0x2
AUTO_PROXY_URL = 0x4
AUTO_DETECT = 0x8


def connection_blob(proxy=None, bypass=None, pac=None, auto_detect=False, counter=1):
    flags = DIRECT
    if proxy:
        flags |= PROXY
    if pac:
        flags |= AUTO_PROXY_URL
    if auto_detect:
        flags |= AUTO_DETECT
    blob = struct.pack("<III", 0x46, counter, flags)
    for text in (proxy or "", bypass or "", pac or ""):
        data = text.encode("ascii")
        blob += struct.pack("<I", len(data)) + data
    return blob + b"\0" * 32


def _reg_string(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def reg_text(proxy=None, bypass=None, pac=None, auto_detect=False):
    """The .reg text (without header) that sets these settings."""
    blob = connection_blob(proxy, bypass, pac, auto_detect)
    lines = ["[%s]" % KEY, '"ProxyEnable"=dword:%08x' % (1 if proxy else 0)]
    lines.append('"ProxyServer"=%s' % _reg_string(proxy or ""))
    lines.append('"ProxyOverride"=%s' % _reg_string(bypass or ""))
    lines.append('"AutoConfigURL"=%s' % _reg_string(pac or "") if pac else '"AutoConfigURL"=-')
    lines += ["", "[%s\\Connections]" % KEY,
              '"DefaultConnectionSettings"=hex:' + ",".join("%02x" % b for b in blob)]
    return "\n".join(lines) + "\n"
