#!/usr/bin/python3
"""Reads a FITS file with astropy and prints what a test compares, one item per line:

    HDUS    <count>
    KEY     <hdu> <name> <value>
    DATA    <hdu> <dtype> <shape, 'x'-joined> <raw file>
    COLUMN  <hdu> <name> <format> <unit>
    ROW     <hdu> <frame id> <camera ts> <date-obs> <mjd> <unix time> <exposure>

Fields are tab-separated. Each image's values (after BZERO/BSCALE, as astropy gives
them) are written to <outdir>/hdu<N>.raw, little-endian, in the array's own order.
"""
import sys

import numpy as np
from astropy.io import fits

KEYS = ("SIMPLE", "XTENSION", "BITPIX", "NAXIS", "NAXIS1", "NAXIS2", "NAXIS3", "BZERO", "EXTNAME",
        "DATE-OBS", "CAMERA", "FRAMEID", "DATATYPE", "NFRAMES")


def main(path, outdir):
    with fits.open(path, uint=True) as hdus:
        print(f"HDUS\t{len(hdus)}")
        for i, hdu in enumerate(hdus):
            for key in KEYS:
                if key in hdu.header:
                    print(f"KEY\t{i}\t{key}\t{hdu.header[key]}")
            if isinstance(hdu, fits.BinTableHDU):
                for column in hdu.columns:
                    print(f"COLUMN\t{i}\t{column.name}\t{column.format}\t{column.unit or ''}")
                for row in hdu.data:
                    print(f"ROW\t{i}\t{int(row['FRAME_ID'])}\t{int(row['CAMERA_TS'])}\t{row['DATE_OBS']}\t"
                          f"{float(row['MJD_OBS'])!r}\t{float(row['UNIX_TIME'])!r}\t{float(row['EXPTIME'])!r}")
            elif hdu.data is not None:
                data = np.ascontiguousarray(hdu.data)
                raw = f"{outdir}/hdu{i}.raw"
                data.astype(data.dtype.newbyteorder("<")).tofile(raw)
                shape = "x".join(str(n) for n in data.shape)
                print(f"DATA\t{i}\t{data.dtype.name}\t{shape}\t{raw}")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
