#!/usr/bin/env python3
"""Loopback ActiveSync server for the engine's tests and demo.

Speaks HTTP on 127.0.0.1 with WBXML bodies (encoded and decoded by libwbxml, called in this
process): OPTIONS, Provision (two-phase policy key, HTTP 449 until provisioned),
FolderSync, Sync of mail, calendar, contacts and tasks with two-phase sync keys, window sizes
and MoreAvailable, GetItemEstimate of the changes since the client's key, and Ping (held until
a watched folder changes, "ping-expire" or --ping-hold; an interval above "max-heartbeat" is
refused with the allowed one). Provisioning sends the 2.5 XML or the 12.x WBXML policy
document ("provision" with a "policy" object changes it) and "wipe" orders a remote wipe with
the next Provision. Tests steer it through POST /control (JSON) and read what it saw through
GET /log (the items the server holds: GET /items). GET /log?after=N&wait=S answers once the log
holds more than N requests, or after S seconds; the header X-Log-Length gives its length.
"""
import argparse
import base64
import ctypes
import json
import os
import sys
import threading
import urllib.parse
import xml.etree.ElementTree as ET
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse
from xml.sax.saxutils import escape

DOCTYPE = ('<?xml version="1.0"?>\n<!DOCTYPE ActiveSync PUBLIC "-//MICROSOFT//DTD ActiveSync//EN" '
           '"http://www.microsoft.com/">\n')

# Folder hierarchy: (server id, parent id, name, type). The child of "Archive" is listed
# before its parent on purpose; "Notes" (type 10) is not mirrored by the phone.
FOLDERS = [
    ("5", "0", "Inbox", 2), ("6", "0", "Sent Items", 5), ("4", "0", "Deleted Items", 4),
    ("3", "0", "Drafts", 3), ("7", "0", "Outbox", 6), ("8", "0", "Calendar", 8),
    ("9", "0", "Contacts", 9), ("10", "0", "Tasks", 7), ("11", "0", "Notes", 10),
    ("14", "13", "Archive 2026", 12), ("13", "0", "Archive", 12), ("15", "11", "Note pad", 12),
]
CLASS_OF = {"5": "Email", "6": "Email", "4": "Email", "3": "Email", "7": "Email", "13": "Email",
            "14": "Email", "8": "Calendar", "9": "Contacts", "10": "Tasks"}
PAGE_OF_CLASS = {"Email": "Email:", "Calendar": "Calendar:", "Contacts": "Contacts:", "Tasks": "Tasks:"}


def strip(tag):
    return tag.split("}", 1)[1] if "}" in tag else tag


def esc(text):
    return escape(str(text))


class _Libwbxml:
    """libwbxml's converters called in this process (the same settings as its xml2wbxml -n and
    wbxml2xml -l ACTIVESYNC tools): a child process a body costs the tests' time."""

    def __init__(self):
        try:
            self.lib = ctypes.CDLL("libwbxml2.so.1")
        except OSError as e:
            sys.exit("libwbxml2.so.1 is missing (Debian package libwbxml2-1): %s" % e)
        self.libc = ctypes.CDLL(None)
        self.libc.free.argtypes = [ctypes.c_void_p]
        lib, ptr = self.lib, ctypes.c_void_p
        for side in ("xml2wbxml", "wbxml2xml"):
            create = getattr(lib, "wbxml_conv_%s_create" % side)
            create.argtypes, create.restype = [ctypes.POINTER(ptr)], ctypes.c_int
            run = getattr(lib, "wbxml_conv_%s_run" % side)
            run.argtypes = [ptr, ctypes.c_char_p, ctypes.c_uint, ctypes.POINTER(ptr),
                            ctypes.POINTER(ctypes.c_uint)]
            run.restype = ctypes.c_int
            getattr(lib, "wbxml_conv_%s_destroy" % side).argtypes = [ptr]
        lib.wbxml_conv_xml2wbxml_disable_string_table.argtypes = [ptr]
        lib.wbxml_conv_wbxml2xml_set_gen_type.argtypes = [ptr, ctypes.c_int]
        lib.wbxml_conv_wbxml2xml_set_indent.argtypes = [ptr, ctypes.c_ubyte]
        lib.wbxml_conv_wbxml2xml_set_language.argtypes = [ptr, ctypes.c_int]

    def convert(self, side, data):
        lib = self.lib
        conv = ctypes.c_void_p()
        if getattr(lib, "wbxml_conv_%s_create" % side)(ctypes.byref(conv)) != 0:
            raise MemoryError("libwbxml converter")
        try:
            if side == "xml2wbxml":
                lib.wbxml_conv_xml2wbxml_disable_string_table(conv)
            else:
                lib.wbxml_conv_wbxml2xml_set_gen_type(conv, 1)  # indented, by a delta of 0
                lib.wbxml_conv_wbxml2xml_set_indent(conv, 0)
                lib.wbxml_conv_wbxml2xml_set_language(conv, 2402)  # ActiveSync
            out, length = ctypes.c_void_p(), ctypes.c_uint()
            rc = getattr(lib, "wbxml_conv_%s_run" % side)(conv, data, len(data), ctypes.byref(out),
                                                          ctypes.byref(length))
            if rc != 0:
                raise ValueError("libwbxml %s failed with error %d" % (side, rc))
            try:
                return ctypes.string_at(out, length.value)
            finally:
                self.libc.free(out)
        finally:
            getattr(lib, "wbxml_conv_%s_destroy" % side)(conv)


LIBWBXML = _Libwbxml()


def to_wbxml(xml_text):
    """XML document (without DOCTYPE) to WBXML with the phone's header 03 01 6A 00."""
    data = LIBWBXML.convert("xml2wbxml", (DOCTYPE + xml_text).encode("utf-8"))
    # The converter names the public id through a string table; the body uses no string table
    # references, so the table is dropped and the well-known ActiveSync public id 1 used.
    if data[:3] == b"\x03\x00\x00":
        pos, length = 4, 0
        while True:
            b = data[pos]
            pos += 1
            length = (length << 7) | (b & 0x7F)
            if not b & 0x80:
                break
        data = b"\x03\x01\x6a\x00" + data[pos + length:]
    return data


def from_wbxml(data):
    text = LIBWBXML.convert("wbxml2xml", bytes(data)).decode("utf-8")
    return ET.fromstring(text.split("?>", 1)[1].split(">", 1)[1] if "<!DOCTYPE" in text else text)


def find(elem, name):
    for child in elem.iter():
        if strip(child.tag) == name:
            return child
    return None


def text_of(elem, name, default=None):
    e = find(elem, name)
    return e.text if e is not None and e.text is not None else default


# Nested item fields: a list for the plural elements (each entry one singular element), a
# dict for the others (an AirSyncBase body, a recurrence), a text for the leaves.
SINGULAR = {"Attendees": "Attendee", "Exceptions": "Exception", "Categories": "Category"}


def to_py(elem):
    kids = list(elem)
    if not kids:
        return elem.text or ""
    if strip(elem.tag) in SINGULAR:
        return [to_py(k) for k in kids]
    return {strip(k.tag): to_py(k) for k in kids}


def render(name, value, page):
    if isinstance(value, list):
        inner = "".join(render(SINGULAR.get(name, name), v, page) for v in value)
    elif isinstance(value, dict):
        if name == "Body":
            page = "AirSyncBase:"
        inner = "".join(render(k, v, page) for k, v in value.items())
    else:
        inner = esc(value)
    return '<%s xmlns="%s">%s</%s>' % (name, page, inner, name)


MIME_COMMANDS = ("SendMail", "SmartReply", "SmartForward")
# Policy elements of the EASProvisionDoc in document order (the first twelve for 12.0).
POLICY_ELEMENTS = (
    "DevicePasswordEnabled", "AlphanumericDevicePasswordRequired", "PasswordRecoveryEnabled",
    "DeviceEncryptionEnabled", "AttachmentsEnabled", "MinDevicePasswordLength",
    "MaxInactivityTimeDeviceLock", "MaxDevicePasswordFailedAttempts", "MaxAttachmentSize",
    "AllowSimpleDevicePassword", "DevicePasswordExpiration", "DevicePasswordHistory",
    "AllowStorageCard", "AllowCamera", "RequireDeviceEncryption", "AllowUnsignedApplications",
    "AllowUnsignedInstallationPackages", "MinDevicePasswordComplexCharacters", "AllowWiFi",
    "AllowTextMessaging", "AllowPOPIMAPEmail", "AllowBluetooth", "AllowIrDA",
    "RequireManualSyncWhenRoaming", "AllowDesktopSync", "MaxCalendarAgeFilter", "AllowHTMLEmail",
    "MaxEmailAgeFilter", "MaxEmailBodyTruncationSize", "MaxEmailHTMLBodyTruncationSize",
    "RequireSignedSMIMEMessages", "RequireEncryptedSMIMEMessages", "RequireSignedSMIMEAlgorithm",
    "RequireEncryptionSMIMEAlgorithm", "AllowSMIMEEncryptionAlgorithmNegotiation",
    "AllowSMIMESoftCerts", "AllowBrowser", "AllowConsumerEmail", "AllowRemoteDesktop",
    "AllowInternetSharing", "UnapprovedInROMApplicationList", "ApprovedApplicationList")
# Attachment bodies the server hands out, by file reference.
ATTACHMENTS = {"5:1:att1": b"\x89PNG\r\n\x1a\n\x00\x01\x02attachment-bytes"}


class State:
    def __init__(self, args):
        self.lock = threading.Condition()
        self.versions = args.versions
        self.user, self.password = args.user, args.password
        self.require_provision = args.provision
        self.policy_final = "2000000001"
        self.policy_temp = "1000000001"
        self.policy = {"DevicePasswordEnabled": "0", "MinDevicePasswordLength": "4",
                       "MaxAttachmentSize": "1048576", "AllowCamera": "1"}
        self.wipe = "none"                              # none, ordered, acknowledged
        self.max_heartbeat = args.max_heartbeat         # 0: any interval is taken
        self.ping_gen = 0                               # "ping-expire" answers every held Ping
        self.folder_key = 0
        self.items = {cid: {} for cid in CLASS_OF}      # collection -> id -> fields
        self.journal = {cid: [] for cid in CLASS_OF}    # collection -> [(op, id, fields)]
        self.keys = {}                                  # issued sync key -> (collection, position)
        self.key_seq = 0
        self.faults = []                                # queued faults for the next requests
        self.log = []
        self.client_adds = {}
        for i in range(1, args.mail + 1):
            self.add("5", "5:%d" % i, {"Subject": "Message %d" % i, "From": "bob@example.test",
                                       "To": "alice@example.test", "Read": "0",
                                       "DateReceived": "2026-12-16T10:%02d:00.000Z" % i})
        self.add("8", "8:1", {"Subject": "Planning", "StartTime": "20261217T090000Z",
                              "EndTime": "20261217T100000Z", "Location": "Room 4"})
        self.add("9", "9:1", {"FirstName": "Carol", "LastName": "Jones",
                              "Email1Address": "carol@example.test", "MobilePhoneNumber": "+15550100"})

    def add(self, coll, sid, fields):
        self.items[coll][sid] = dict(fields)
        self.journal[coll].append(("Add", sid, dict(fields)))

    def change(self, coll, sid, fields):
        self.items[coll].setdefault(sid, {}).update(fields)
        self.journal[coll].append(("Change", sid, dict(fields)))

    def delete(self, coll, sid):
        self.items[coll].pop(sid, None)
        self.journal[coll].append(("Delete", sid, None))

    def issue_key(self, coll, pos):
        self.key_seq += 1
        key = "%d" % (1000 + self.key_seq)
        self.keys[key] = (coll, pos)
        return key

    def pending(self, coll):
        """Journal entries no issued key has reached yet (for Ping)."""
        reached = max([p for c, p in self.keys.values() if c == coll] or [0])
        return len(self.journal[coll]) > reached


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state = None

    def log_message(self, *args):
        pass

    # ---- plumbing
    def reply(self, status, body=b"", headers=None, content_type="application/vnd.ms-sync.wbxml"):
        self.send_response(status)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        if body:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body:
            self.wfile.write(body)

    def reply_xml(self, xml_text):
        if self.take_lost_answer():
            # The request was carried out; its answer never reaches the client.
            self.record(self.cmd_name, {"answer_lost": True})
            self.close_connection = True
            self.connection.shutdown(2)
            return
        fault = self.take_fault("body")
        if fault and fault.startswith("endless-"):
            return self.reply_endless(fault[len("endless-"):])
        data = to_wbxml(xml_text)
        if fault == "garbage":
            data = b"\x03\x01\x6a\x00\x45\x7f\x7f\x7f"
        elif fault == "truncate":
            data = data[: len(data) // 2]
        elif fault == "unknown-page":
            data = b"\x03\x01\x6a\x00\x00\x33\x45\x01"
        elif fault == "deep-nest":
            # 4 MiB of Sync answer: ApplicationData elements nested in one another.
            depth = (1 << 21) - 3
            data = b"\x03\x01\x6a\x00\x45" + b"\x5d" * depth + b"\x01" * (depth + 1)
        elif fault == "huge-entity":
            # FolderSync/Status holding the character entity 2^31 (no such character).
            data = b"\x03\x01\x6a\x00\x00\x07\x56\x4c\x02\x88\x80\x80\x80\x00\x01\x01"
        self.reply(200, data)

    def reply_endless(self, mode):
        """An answer that never ends: a length of 2^40 bytes ("length"), chunks without a last
        one ("chunked") or no length until the close ("close"), written until the client stops
        reading (at most 4 GiB); the log entry gives the bytes the sockets took."""
        self.send_response(200)
        self.send_header("Content-Type", "application/vnd.ms-sync.wbxml")
        if mode == "length":
            self.send_header("Content-Length", str(1 << 40))
        elif mode == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Connection", "close")
        self.end_headers()
        block = b"\x03\x01\x6a\x00" + b"\x45" * 65532
        if mode == "chunked":
            block = b"%x\r\n" % len(block) + block + b"\r\n"
        written = 0
        try:
            while written < (1 << 32):
                self.wfile.write(block)
                written += len(block)
        except OSError:
            pass
        self.close_connection = True
        self.record(self.cmd_name, {"endless": mode, "written": written})

    def take_fault(self, kind):
        body_ops = ("garbage", "truncate", "unknown-page", "huge-entity", "deep-nest",
                    "endless-length", "endless-chunked", "endless-close")
        with self.state.lock:
            for i, f in enumerate(self.state.faults):
                if (kind == "body" and f.get("op") in body_ops) or \
                   (kind == "status" and f.get("op") in ("status", "drop")):
                    self.state.faults.pop(i)
                    return f.get("op") if kind == "body" else f
        return None

    def take_lost_answer(self):
        with self.state.lock:
            for i, f in enumerate(self.state.faults):
                if f.get("op") == "lose-answer" and f.get("cmd") == getattr(self, "cmd_name", None):
                    self.state.faults.pop(i)
                    return True
        return False

    def authorised(self):
        want = base64.b64encode(("%s:%s" % (self.state.user, self.state.password)).encode()).decode()
        return self.headers.get("Authorization", "") == "Basic " + want

    # ---- control
    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/log":
            query = urllib.parse.parse_qs(url.query)
            after = int(query.get("after", ["-1"])[0])
            wait = min(float(query.get("wait", ["0"])[0]), 60.0)
            with self.state.lock:
                self.state.lock.wait_for(lambda: len(self.state.log) > after, timeout=wait)
                length = len(self.state.log)
                body = json.dumps(self.state.log).encode()
            self.reply(200, body, content_type="application/json",
                       headers={"X-Log-Length": str(length)})
        elif self.path == "/items":
            with self.state.lock:
                body = json.dumps(self.state.items).encode()
            self.reply(200, body, content_type="application/json")
        else:
            self.reply(404)

    def control(self):
        length = int(self.headers.get("Content-Length", "0"))
        req = json.loads(self.rfile.read(length) or b"{}")
        st = self.state
        with st.lock:
            op = req.get("op")
            if op == "add":
                st.add(req["coll"], req["id"], req.get("fields", {}))
            elif op == "change":
                st.change(req["coll"], req["id"], req.get("fields", {}))
            elif op == "delete":
                st.delete(req["coll"], req["id"])
            elif op in ("status", "drop", "garbage", "truncate", "unknown-page", "huge-entity",
                        "lose-answer", "deep-nest", "endless-length", "endless-chunked",
                        "endless-close"):
                for _ in range(int(req.get("count", 1))):
                    st.faults.append(dict(req))
            elif op == "provision":
                st.require_provision = True
                st.policy_final = str(int(st.policy_final) + 1)
                st.policy.update(req.get("policy", {}))
            elif op == "ping-expire":
                st.ping_gen += 1
            elif op == "max-heartbeat":
                st.max_heartbeat = int(req.get("value", 0))
            elif op == "wipe":
                st.require_provision = True
                st.wipe = "ordered"
            st.lock.notify_all()
        self.reply(200, b"{}", content_type="application/json")

    # ---- ActiveSync
    def do_OPTIONS(self):
        if not self.authorised():
            return self.reply(401, headers={"WWW-Authenticate": 'Basic realm="eas"'})
        self.record("OPTIONS", {})
        self.reply(200, headers={"MS-ASProtocolVersions": self.state.versions,
                                 "MS-ASProtocolCommands": "Sync,FolderSync,Provision,Ping,GetItemEstimate"})

    def do_POST(self):
        url = urlparse(self.path)
        if url.path == "/control":
            return self.control()
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length) if length else b""
        query = parse_qs(url.query)
        cmd = query.get("Cmd", [""])[0]
        self.cmd_name = cmd
        fault = self.take_fault("status")
        if fault and fault["op"] == "drop":
            self.record(cmd, {"dropped": True})
            self.close_connection = True
            self.connection.shutdown(2)
            return
        if fault:
            self.record(cmd, {"status": fault["status"]})
            return self.reply(int(fault["status"]))
        if not self.authorised():
            self.record(cmd, {"status": 401})
            return self.reply(401, headers={"WWW-Authenticate": 'Basic realm="eas"'})
        # Outgoing mail travels as MIME text, every other command as WBXML.
        self.raw = raw
        doc = from_wbxml(raw) if raw and cmd not in MIME_COMMANDS else None
        st = self.state
        if cmd != "Provision" and st.require_provision and \
                self.headers.get("X-MS-PolicyKey") != st.policy_final:
            self.record(cmd, {"status": 449})
            return self.reply(449)
        handler = getattr(self, "cmd_" + cmd, None)
        if handler is None:
            self.record(cmd, {"status": 501})
            return self.reply(501)
        handler(doc)

    def record(self, cmd, extra):
        entry = {"cmd": cmd, "version": self.headers.get("MS-ASProtocolVersion", ""),
                 "policy": self.headers.get("X-MS-PolicyKey"), "path": self.path}
        entry.update(extra)
        with self.state.lock:
            self.state.log.append(entry)
            self.state.lock.notify_all()

    def policy_data(self, ptype, version):
        st = self.state
        if ptype == "MS-WAP-Provisioning-XML":
            password = st.policy.get("DevicePasswordEnabled", "0") == "1"
            wap = ('<wap-provisioningdoc><characteristic type="SecurityPolicy">'
                   '<parm name="4131" value="%d"/><parm name="4133" value="1"/></characteristic>'
                   '<characteristic type="Registry"><characteristic type="AE">'
                   '<parm name="AEFrequencyType" value="1"/>'
                   '<parm name="AEFrequencyValue" value="5"/></characteristic>'
                   '<characteristic type="LAP"><parm name="MinimumPasswordLength" value="%s"/>'
                   '<parm name="PasswordComplexity" value="2"/></characteristic>'
                   '</characteristic></wap-provisioningdoc>'
                   % (0 if password else 1, st.policy.get("MinDevicePasswordLength", "4")))
            return "<Data>%s</Data>" % esc(wap)
        names = POLICY_ELEMENTS if version == "12.1" else POLICY_ELEMENTS[:12]
        inner = "".join("<%s>%s</%s>" % (n, esc(st.policy.get(n, "")), n) if n in st.policy
                        else "<%s/>" % n for n in names)
        return "<Data><EASProvisionDoc>%s</EASProvisionDoc></Data>" % inner

    def cmd_Provision(self, doc):
        st = self.state
        key = text_of(doc, "PolicyKey")
        ptype = text_of(doc, "PolicyType", "")
        wipe_status = None
        if doc is not None:
            for w in doc.iter():
                if w.tag.endswith("RemoteWipe"):
                    wipe_status = text_of(w, "Status")
        version = self.headers.get("MS-ASProtocolVersion", "")
        self.record("Provision", {"ack": key is not None, "type": ptype,
                                  "wipe": wipe_status})
        with st.lock:
            if wipe_status is not None and st.wipe == "ordered":
                st.wipe = "acknowledged"
                xml = '<Provision xmlns="Provision:"><Status>1</Status></Provision>'
            elif st.wipe == "ordered":
                xml = ('<Provision xmlns="Provision:"><Status>1</Status><RemoteWipe/>'
                       '</Provision>')
            elif key is None:
                xml = ('<Provision xmlns="Provision:"><Status>1</Status><Policies><Policy>'
                       "<PolicyType>%s</PolicyType><Status>1</Status><PolicyKey>%s</PolicyKey>%s"
                       "</Policy></Policies></Provision>"
                       % (esc(ptype), st.policy_temp, self.policy_data(ptype, version)))
            else:
                st.require_provision = False if key == st.policy_temp else st.require_provision
                xml = ('<Provision xmlns="Provision:"><Status>1</Status><Policies><Policy>'
                       "<PolicyType>%s</PolicyType><Status>1</Status><PolicyKey>%s</PolicyKey>"
                       "</Policy></Policies></Provision>" % (esc(ptype), st.policy_final))
        self.reply_xml(xml)

    def cmd_FolderSync(self, doc):
        st = self.state
        key = text_of(doc, "SyncKey", "0")
        self.record("FolderSync", {"key": key})
        with st.lock:
            changes = FOLDERS if key == "0" else []
            st.folder_key += 1
            new_key = str(st.folder_key)
        adds = "".join("<Add><ServerId>%s</ServerId><ParentId>%s</ParentId><DisplayName>%s</DisplayName>"
                       "<Type>%d</Type></Add>" % (s, p, esc(n), t) for s, p, n, t in changes)
        xml = ('<FolderSync xmlns="FolderHierarchy:"><Status>1</Status><SyncKey>%s</SyncKey>'
               "<Changes><Count>%d</Count>%s</Changes></FolderSync>" % (new_key, len(changes), adds))
        self.reply_xml(xml)

    def app_data(self, cls, fields):
        page = PAGE_OF_CLASS[cls]
        return "<ApplicationData>%s</ApplicationData>" % "".join(
            render(k, v, page) for k, v in fields.items())

    def cmd_Sync(self, doc):
        st = self.state
        coll_el = find(doc, "Collection") if doc is not None else None
        if coll_el is None:
            self.record("Sync", {"empty": True})
            return self.reply(200)
        key = text_of(coll_el, "SyncKey", "0")
        coll = text_of(coll_el, "CollectionId", "")
        window = int(text_of(coll_el, "WindowSize", "100") or 100)
        cls_el = text_of(coll_el, "Class")
        commands = find(coll_el, "Commands")
        client = []
        client_data = {}  # id -> fields of the ApplicationData the client sent
        if commands is not None:
            for c in commands:
                ident = text_of(c, "ServerId") or text_of(c, "ClientId")
                client.append((strip(c.tag), ident))
                data = find(c, "ApplicationData")
                if data is not None:
                    client_data[ident] = {strip(e.tag): to_py(e) for e in data}
        self.record("Sync", {"key": key, "coll": coll, "class": cls_el, "window": window,
                             "client": client, "client_data": client_data,
                             "getchanges": find(coll_el, "GetChanges") is not None})
        with st.lock:
            if coll not in st.items:
                return self.reply_xml('<Sync xmlns="AirSync:"><Collections><Collection>%s<SyncKey>0'
                                      '</SyncKey><CollectionId>%s</CollectionId><Status>12</Status>'
                                      "</Collection></Collections></Sync>"
                                      % ("<Class>%s</Class>" % cls_el if cls_el else "", esc(coll)))
            cls = CLASS_OF[coll]
            head = "<Class>%s</Class>" % cls if cls_el else ""
            if key == "0":
                new = st.issue_key(coll, 0)
                return self.reply_xml('<Sync xmlns="AirSync:"><Collections><Collection>%s<SyncKey>%s'
                                      "</SyncKey><CollectionId>%s</CollectionId><Status>1</Status>"
                                      "</Collection></Collections></Sync>" % (head, new, coll))
            if key not in st.keys or st.keys[key][0] != coll:
                return self.reply_xml('<Sync xmlns="AirSync:"><Collections><Collection>%s<SyncKey>0'
                                      "</SyncKey><CollectionId>%s</CollectionId><Status>3</Status>"
                                      "</Collection></Collections></Sync>" % (head, coll))
            pos = st.keys[key][1]
            batch = st.journal[coll][pos:pos + window]
            more = pos + window < len(st.journal[coll])
            new = st.issue_key(coll, pos + len(batch))
            responses = ""
            for kind, ident in client:
                if kind == "Add":
                    # A client id seen before (an answer the client never got) keeps its item.
                    sid = st.client_adds.get(ident) or "%s:c%d" % (coll, len(st.client_adds) + 1)
                    st.client_adds[ident] = sid
                    st.items[coll][sid] = dict(client_data.get(ident, {}))
                    responses += ("<Add><ClientId>%s</ClientId><ServerId>%s</ServerId><Status>1</Status>"
                                  "</Add>" % (esc(ident), sid))
                elif kind == "Change":
                    st.items[coll].setdefault(ident, {}).update(client_data.get(ident, {}))
                    responses += "<Change><ServerId>%s</ServerId><Status>1</Status></Change>" % esc(ident)
                elif kind == "Delete":
                    st.items[coll].pop(ident, None)
                elif kind == "Fetch":
                    fields = st.items[coll].get(ident)
                    if fields is None:
                        responses += ("<Fetch><ServerId>%s</ServerId><Status>8</Status></Fetch>"
                                      % esc(ident))
                    else:
                        responses += ("<Fetch><ServerId>%s</ServerId><Status>1</Status>%s</Fetch>"
                                      % (esc(ident), self.app_data(cls, fields)))
        cmds = ""
        for kind, sid, fields in batch:
            if kind == "Delete":
                cmds += "<Delete><ServerId>%s</ServerId></Delete>" % esc(sid)
            else:
                cmds += "<%s><ServerId>%s</ServerId>%s</%s>" % (kind, esc(sid), self.app_data(cls, fields), kind)
        xml = ('<Sync xmlns="AirSync:"><Collections><Collection>%s<SyncKey>%s</SyncKey>'
               "<CollectionId>%s</CollectionId><Status>1</Status>%s%s%s</Collection></Collections></Sync>"
               % (head, new, coll, "<Responses>%s</Responses>" % responses if responses else "",
                  "<Commands>%s</Commands>" % cmds if cmds else "", "<MoreAvailable/>" if more else ""))
        self.reply_xml(xml)

    # ---- item commands
    def cmd_GetItemEstimate(self, doc):
        st = self.state
        asked = []  # (collection, sync key) in request order
        for c in (e for e in doc.iter() if strip(e.tag) == "Collection") if doc is not None else []:
            asked.append((text_of(c, "CollectionId"), text_of(c, "SyncKey", "0")))
        colls = [c for c, _ in asked]
        self.record("GetItemEstimate", {"collections": colls, "keys": [k for _, k in asked]})

        def pending(coll, key):
            # Changes the client has not seen since its key (everything for an unknown key).
            if key in st.keys and st.keys[key][0] == coll:
                return len(st.journal[coll]) - st.keys[key][1]
            return len(st.items.get(coll, {}))
        # 2.5 and 12.0 name each collection's class.
        version = self.headers.get("MS-ASProtocolVersion", "")
        with st.lock:
            parts = "".join("<Response><Status>1</Status><Collection>%s<CollectionId>%s</CollectionId>"
                            "<Estimate>%d</Estimate></Collection></Response>"
                            % ("<Class>%s</Class>" % CLASS_OF.get(c, "Email")
                               if version in ("2.5", "12.0") else "", esc(c), pending(c, k))
                            for c, k in asked)
        self.reply_xml('<GetItemEstimate xmlns="ItemEstimate:">%s</GetItemEstimate>' % parts)

    def cmd_MoveItems(self, doc):
        st = self.state
        moves = []
        for m in (e for e in doc.iter() if strip(e.tag) == "Move") if doc is not None else []:
            moves.append((text_of(m, "SrcMsgId"), text_of(m, "SrcFldId"), text_of(m, "DstFldId")))
        self.record("MoveItems", {"moves": moves})
        parts = []
        with st.lock:
            for sid, src, dst in moves:
                fields = st.items.get(src, {}).get(sid)
                if fields is None or dst not in st.items:
                    parts.append("<Response><SrcMsgId>%s</SrcMsgId><Status>1</Status></Response>" % esc(sid))
                    continue
                new = "%s:m%s" % (dst, sid.split(":")[-1])
                st.delete(src, sid)
                st.add(dst, new, fields)
                parts.append("<Response><SrcMsgId>%s</SrcMsgId><Status>3</Status><DstMsgId>%s</DstMsgId>"
                             "</Response>" % (esc(sid), esc(new)))
        self.reply_xml('<MoveItems xmlns="Move:">%s</MoveItems>' % "".join(parts))

    # The server's global address list: every entry whose display name, alias or address
    # contains the query (any case) is a result, in this order.
    GAL = [
        {"DisplayName": "Ann Smith", "EmailAddress": "ann.smith@example.com", "Alias": "asmith",
         "Title": "Engineer", "Company": "Example", "Phone": "+44 20 7946 0001",
         "MobilePhone": "+44 7700 900001", "FirstName": "Ann", "LastName": "Smith"},
        {"DisplayName": "Bob Smithers", "EmailAddress": "bob@example.com"},
        {"DisplayName": "Carol Jones", "EmailAddress": "carol@example.com", "Office": "B2"},
    ]

    def cmd_Search(self, doc):
        name = text_of(doc, "Name", "") if doc is not None else ""
        query = text_of(doc, "Query", "") if doc is not None else ""
        self.record("Search", {"store": name, "query": query,
                               "range": text_of(doc, "Range", "") if doc is not None else ""})
        if name != "GAL":
            return self.reply_xml('<Search xmlns="Search:"><Status>1</Status><Response><Store>'
                                  "<Status>3</Status></Store></Response></Search>")
        q = query.lower()
        found = [e for e in self.GAL if any(q in e.get(k, "").lower()
                                            for k in ("DisplayName", "Alias", "EmailAddress"))]
        results = "".join("<Result><Properties>%s</Properties></Result>" % "".join(
            '<%s xmlns="Gal:">%s</%s>' % (k, esc(v), k) for k, v in e.items()) for e in found)
        rng = "<Range>0-%d</Range>" % (len(found) - 1) if found else ""
        self.reply_xml('<Search xmlns="Search:"><Status>1</Status><Response><Store><Status>1'
                       "</Status>%s%s<Total>%d</Total></Store></Response></Search>"
                       % (results, rng, len(found)))

    def cmd_MeetingResponse(self, doc):
        req = find(doc, "Request") if doc is not None else None
        rid = text_of(req, "RequestId", "") if req is not None else ""
        answer = text_of(req, "UserResponse", "") if req is not None else ""
        self.record("MeetingResponse", {"request": rid, "response": answer,
                                        "collection": text_of(req, "CollectionId", "") if req is not None else ""})
        cal = "" if answer == "3" else "<CalendarId>8:%s</CalendarId>" % esc(rid.split(":")[-1])
        self.reply_xml('<MeetingResponse xmlns="MeetingResponse:"><Result><RequestId>%s</RequestId>'
                       "<Status>1</Status>%s</Result></MeetingResponse>" % (esc(rid), cal))

    def send_mime(self, cmd):
        self.record(cmd, {"mime": self.raw.decode("utf-8", "replace"),
                          "type": self.headers.get("Content-Type", "")})
        self.reply(200)

    def cmd_SendMail(self, doc):
        self.send_mime("SendMail")

    def cmd_SmartReply(self, doc):
        self.send_mime("SmartReply")

    def cmd_SmartForward(self, doc):
        self.send_mime("SmartForward")

    def cmd_GetAttachment(self, doc):
        name = parse_qs(urlparse(self.path).query).get("AttachmentName", [""])[0]
        data = ATTACHMENTS.get(name)
        self.record("GetAttachment", {"name": name, "found": data is not None})
        if data is None:
            return self.reply(500)
        self.reply(200, data, content_type="application/octet-stream")

    def cmd_Ping(self, doc):
        st = self.state
        ids = [e.text for e in doc.iter() if strip(e.tag) == "Id"] if doc is not None else []
        heartbeat = int(text_of(doc, "HeartbeatInterval", "0") or 0) if doc is not None else 0
        self.record("Ping", {"folders": ids, "heartbeat": heartbeat})
        with st.lock:
            if st.max_heartbeat and heartbeat > st.max_heartbeat:
                xml = ('<Ping xmlns="Ping:"><Status>5</Status><HeartbeatInterval>%d'
                       '</HeartbeatInterval></Ping>' % st.max_heartbeat)
                return self.reply_xml(xml)
            changed = lambda: [c for c in ids if c in st.journal and st.pending(c)]
            gen = st.ping_gen
            st.lock.wait_for(lambda: changed() or st.faults or st.ping_gen != gen,
                             timeout=Handler.ping_hold)
            found = changed()
        if found:
            folders = "".join("<Folder>%s</Folder>" % c for c in found)
            xml = '<Ping xmlns="Ping:"><Status>2</Status><Folders>%s</Folders></Ping>' % folders
        else:
            xml = '<Ping xmlns="Ping:"><Status>1</Status></Ping>'
        self.reply_xml(xml)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file")
    ap.add_argument("--versions", default="2.5,12.0,12.1")
    ap.add_argument("--user", default="alice")
    ap.add_argument("--password", default="s3cret")
    ap.add_argument("--provision", action="store_true")
    ap.add_argument("--mail", type=int, default=3)
    ap.add_argument("--ping-hold", type=float, default=20.0)
    ap.add_argument("--max-heartbeat", type=int, default=0)
    args = ap.parse_args()
    Handler.state = State(args)
    Handler.ping_hold = args.ping_hold
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    port = server.server_address[1]
    if args.port_file:
        tmp = args.port_file + ".tmp"
        open(tmp, "w").write(str(port))
        os.rename(tmp, args.port_file)
    print(port, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
