// SHA-2 known answers; filled in with the SHA-2 layer.
