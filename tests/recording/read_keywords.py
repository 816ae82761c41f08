#!/usr/bin/python3
"""Prints the keywords astropy reads from every HDU of a FITS file, one per line:

    <hdu> <name> <python type of the value> <repr of the value>

tab-separated. The keywords that describe the file's structure are left out.
"""
import sys

from astropy.io import fits

STRUCTURE = ("SIMPLE", "XTENSION", "BITPIX", "EXTEND", "BZERO", "BSCALE", "PCOUNT", "GCOUNT", "TFIELDS",
             "EXTNAME", "COMMENT", "HISTORY", "")


def main(path):
    with fits.open(path) as hdus:
        for i, hdu in enumerate(hdus):
            for name, value in hdu.header.items():
                if name in STRUCTURE or name.startswith(("NAXIS", "TTYPE", "TFORM", "TUNIT")):
                    continue
                print(f"{i}\t{name}\t{type(value).__name__}\t{value!r}")


if __name__ == "__main__":
    main(sys.argv[1])
