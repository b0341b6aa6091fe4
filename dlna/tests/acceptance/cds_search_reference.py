#!/usr/bin/env python3
"""A media server's own Search answer, asked over SOAP with Python's urllib and read with
xml.etree: the reference the installed demo tool's search results are checked against.

  cds_search_reference.py PORT CONTAINER CRITERIA

Prints one line per object of the DIDL-Lite Result, in document order: "container" or "item",
id, title, each tab-separated; or "error CODE" when the server answers with a UPnP error.
Sorted by title, as the tool sorts when no order is given. Loopback only, 10 s at most."""
import sys
import urllib.error
import urllib.request
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

port, container, criteria = sys.argv[1], sys.argv[2], sys.argv[3]
body = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
        's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
        '<u:Search xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1">'
        f'<ContainerID>{escape(container)}</ContainerID>'
        f'<SearchCriteria>{escape(criteria)}</SearchCriteria><Filter>*</Filter>'
        '<StartingIndex>0</StartingIndex><RequestedCount>1000</RequestedCount>'
        '<SortCriteria>+dc:title</SortCriteria></u:Search></s:Body></s:Envelope>')
request = urllib.request.Request(
    f"http://127.0.0.1:{port}/ctl/ContentDir", data=body.encode(),
    headers={"SOAPACTION": '"urn:schemas-upnp-org:service:ContentDirectory:1#Search"',
             "Content-Type": 'text/xml; charset="utf-8"'})
try:
    answer = urllib.request.urlopen(request, timeout=10).read()
except urllib.error.HTTPError as error:
    code = ET.fromstring(error.read()).find(".//{urn:schemas-upnp-org:control-1-0}errorCode")
    print("error", code.text if code is not None else "?")
    sys.exit(0)
result = ET.fromstring(answer).find(".//Result")
DIDL = "{urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/}"
DC = "{http://purl.org/dc/elements/1.1/}"
for node in ET.fromstring(result.text or "<DIDL-Lite/>"):
    kind = node.tag.replace(DIDL, "")
    print(kind, node.get("id"), node.findtext(DC + "title", ""), sep="\t")
