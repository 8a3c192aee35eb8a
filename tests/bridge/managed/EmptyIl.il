// An assembly with a reference and nothing else: ilasm writes it with an
// empty #Blob heap, the reference's public key token and hash at 0.
.assembly extern mscorlib {}
.assembly empty_il {}
.module empty_il.dll
