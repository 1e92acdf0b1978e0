#!/usr/bin/env python3
# Makes the cookie-store fixtures beside this script: Firefox and Chromium tables with only the columns
# the sign-in detection reads (plus a value it must never read), and a WAL store whose sign-in row lives
# only in its -wal file.
import os
import shutil
import sqlite3

FAR = 4102444800  # 2100-01-01 in seconds
here = os.path.dirname(os.path.abspath(__file__))


def fresh(path):
    for suffix in ("", "-wal", "-shm", "-journal"):
        if os.path.exists(path + suffix):
            os.remove(path + suffix)


def firefox(name, rows, wal_rows=None):
    path = os.path.join(here, name)
    fresh(path)
    db = sqlite3.connect(path)
    db.execute("CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, name TEXT, value TEXT, host TEXT, path TEXT,"
               " expiry INTEGER)")
    insert = "INSERT INTO moz_cookies (name, value, host, path, expiry) VALUES (?, 'secret-value', ?, '/', ?)"
    for host, cookie, expiry in rows:
        db.execute(insert, (cookie, host, expiry))
    db.commit()
    if wal_rows is None:
        db.close()
        return
    db.execute("PRAGMA journal_mode=WAL")
    db.execute("PRAGMA wal_autocheckpoint=0")
    for host, cookie, expiry in wal_rows:
        db.execute(insert, (cookie, host, expiry))
    db.commit()
    # Copied while the connection is open, so closing cannot fold the -wal back into the database.
    shutil.copy(path, path + ".copy")
    shutil.copy(path + "-wal", path + ".copy-wal")
    db.close()
    fresh(path)
    os.replace(path + ".copy", path)
    os.replace(path + ".copy-wal", path + "-wal")


def chromium(name, rows):
    path = os.path.join(here, name)
    fresh(path)
    db = sqlite3.connect(path)
    db.execute("CREATE TABLE cookies (creation_utc INTEGER NOT NULL, host_key TEXT NOT NULL, name TEXT NOT NULL,"
               " value TEXT NOT NULL, path TEXT NOT NULL, expires_utc INTEGER NOT NULL,"
               " has_expires INTEGER NOT NULL DEFAULT 1)")
    for host, cookie, expires, has in rows:
        db.execute("INSERT INTO cookies VALUES (0, ?, ?, 'secret-value', '/', ?, ?)", (host, cookie, expires, has))
    db.commit()
    db.close()


firefox("firefox-signed-in.sqlite",
        [(".youtube.com", "PREF", FAR), (".youtube.com", "SAPISID", FAR), (".example.com", "SID", FAR)])
firefox("firefox-signed-out.sqlite",
        [(".youtube.com", "PREF", FAR), (".youtube.com", "SID", 1000000000), (".notyoutube.com", "SID", FAR)])
firefox("firefox-wal.sqlite", [(".youtube.com", "PREF", FAR)],
        wal_rows=[(".youtube.com", "__Secure-3PSID", FAR * 1000)])
chromium("chrome-signed-in.sqlite",
         [(".youtube.com", "VISITOR_INFO1_LIVE", 13350000000000000, 1), (".youtube.com", "SID", 0, 0)])
chromium("chrome-signed-out.sqlite",
         [(".youtube.com", "SID", 13000000000000000, 1), ("youtube.com.example.net", "SID", 0, 0)])
