#!/usr/bin/env python3
"""Writes the generated mail fixtures: each message as Python's email package
encodes it (NAME.eml) beside what a reader must find in it (NAME.json).

Run from anywhere: python3 make_fixtures.py; the files go into generated/."""
import json
import pathlib
from email import policy
from email.header import Header
from email.message import EmailMessage
from email.mime.base import MIMEBase
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email import encoders
from email.charset import QP, Charset
from email.utils import formataddr

OUT = pathlib.Path(__file__).resolve().parent / "generated"
LONG = ("Olá! Este parágrafo é longo o bastante para passar de setenta e seis colunas "
        "e ser quebrado pelo codificador em várias linhas. ") * 3
fixtures = {}


def add(name, msg, **expected):
    fixtures[name] = (msg.as_bytes(policy=policy.SMTP), expected)


# Encoded words as the package chooses them: Q in the names, B in the subject; a quoted comma.
m = MIMEText("Corpo simples.\n", "plain", "utf-8")
m["From"] = formataddr(("José da Silva", "jose@example.com"), charset="utf-8")
m["To"] = ", ".join([formataddr(("Souza, Ana", "ana@example.com")),
                     formataddr(("Ñandú", "nandu@example.org"), charset="utf-8"),
                     "bare@example.net"])
m["Cc"] = "copy@example.com"
m["Subject"] = Header("Reunião às 10h — café", "utf-8").encode()
m["Message-ID"] = "<q-words@example.com>"
add("q_and_b_words", m, fromName="José da Silva", fromAddress="jose@example.com",
    to=["ana@example.com", "nandu@example.org", "bare@example.net"], cc=["copy@example.com"],
    subject="Reunião às 10h — café", text="Corpo simples.", attachments=[])

m = MIMEText("Texto em latin-1: ação.\n", "plain", "iso-8859-1")
m["Subject"] = Header("Promoção de verão", "iso-8859-1").encode()
m["From"] = "loja@example.com"
add("latin1", m, fromName="", fromAddress="loja@example.com", to=[], cc=[],
    subject="Promoção de verão", text="Texto em latin-1: ação.", attachments=[])

# Quoted-printable and base64 bodies at 76 columns, as alternatives.
m = MIMEMultipart("alternative", boundary="alt-76")
m["Subject"] = "Long lines"
m["From"] = "Long Lines <long@example.com>"
plain = MIMEText(LONG, "plain", "utf-8")  # base64: the package's choice for UTF-8
qp_utf8 = Charset("utf-8")
qp_utf8.body_encoding = QP
html = MIMEText("<p>" + LONG + "</p>", "html", qp_utf8)
m.attach(plain)
m.attach(html)
add("base64_and_qp_76", m, fromName="Long Lines", fromAddress="long@example.com", to=[], cc=[],
    subject="Long lines", text=LONG.strip(), attachments=[])

m = MIMEMultipart("alternative", boundary="alt-qp")
m["Subject"] = "Quoted"
qp = EmailMessage()
qp.set_content("Linha com acentuação e um sinal de igual = que " * 4, cte="quoted-printable")
m.attach(qp)
add("quoted_printable", m, fromName="", fromAddress="", to=[], cc=[], subject="Quoted",
    text=("Linha com acentuação e um sinal de igual = que " * 4).strip(), attachments=[])

# Nested multiparts: mixed > alternative (blank plain, html) and related pictures, attachments
# named in RFC 2231 form.
outer = MIMEMultipart("mixed", boundary="outer")
outer["Subject"] = Header("Relatório", "utf-8").encode()
outer["From"] = "\"Equipe\" <equipe@example.com>"
alt = MIMEMultipart("alternative", boundary="inner-alt")
alt.attach(MIMEText("   \n", "plain", "utf-8"))
related = MIMEMultipart("related", boundary="inner-rel")
related.attach(MIMEText("<h1>Resumo</h1><p>Veja <a href=\"https://example.com/r\">o painel</a>"
                        "</p><img src=\"cid:logo@x\"><img src=\"cid:missing@x\">", "html", "utf-8"))
logo = MIMEBase("image", "png")
logo.set_payload(b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 4)
encoders.encode_base64(logo)
logo["Content-ID"] = "<logo@x>"
related.attach(logo)
alt.attach(related)
outer.attach(alt)
doc = MIMEBase("application", "pdf")
doc.set_payload(b"%PDF-1.4 fake")
encoders.encode_base64(doc)
doc.add_header("Content-Disposition", "attachment", filename=("utf-8", "", "relatório anual.pdf"))
outer.attach(doc)
sheet = MIMEBase("application", "vnd.ms-excel")
sheet.set_payload(b"a,b")
encoders.encode_base64(sheet)
sheet.add_header("Content-Disposition", "attachment", filename="plain-name.xls")
outer.attach(sheet)
add("nested_related", outer, fromName="Equipe", fromAddress="equipe@example.com", to=[], cc=[],
    subject="Relatório", text="Resumo\n\nVeja o painel (https://example.com/r)",
    attachments=["relatório anual.pdf", "plain-name.xls"], embedded=["logo@x"],
    notEmbedded=["missing@x"])

# Charsets: Windows-1252 quotes, and a Cyrillic charset that is read as UTF-8.
m = MIMEText("\u201cquoted\u201d \u2013 50\u20ac\n", "plain", "windows-1252")
m["Subject"] = "cp1252"
add("windows_1252", m, fromName="", fromAddress="", to=[], cc=[], subject="cp1252",
    text="\u201cquoted\u201d \u2013 50\u20ac", attachments=[])
m = MIMEText("Привет\n", "plain", "koi8-r")
m["Subject"] = "koi8"
add("koi8_r", m, fromName="", fromAddress="", to=[], cc=[], subject="koi8",
    text="\ufffd" * 6, attachments=[])

OUT.mkdir(exist_ok=True)
for name, (raw, expected) in sorted(fixtures.items()):
    (OUT / f"{name}.eml").write_bytes(raw)
    (OUT / f"{name}.json").write_text(json.dumps(expected, ensure_ascii=False, indent=2) + "\n",
                                      encoding="utf-8")
print(f"{len(fixtures)} fixtures in {OUT}")
