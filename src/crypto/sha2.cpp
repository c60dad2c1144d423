// SHA-2 (FIPS 180-4); filled in with the SHA2 parameter sets of SLH-DSA.
