// A class whose overrides have "$BASE" twins that call the base class's
// implementation (C# cannot name such methods). Assembled with ilasm.
.assembly extern mscorlib {}
.assembly base_calls {}
.module base_calls.dll

.class public auto ansi beforefieldinit BaseCalls.Shape extends [mscorlib]System.Object
{
  .method public hidebysig specialname rtspecialname instance void .ctor() cil managed
  {
    ldarg.0
    call instance void [mscorlib]System.Object::.ctor()
    ret
  }
  .method public hidebysig newslot virtual instance string Draw(int32 n) cil managed
  {
    ldstr "shape-int"
    ret
  }
  .method public hidebysig newslot virtual instance string Draw(string s) cil managed
  {
    ldstr "shape-string"
    ret
  }
}

.class public auto ansi beforefieldinit BaseCalls.Circle extends BaseCalls.Shape
{
  .method public hidebysig specialname rtspecialname instance void .ctor() cil managed
  {
    ldarg.0
    call instance void BaseCalls.Shape::.ctor()
    ret
  }
  .method public hidebysig virtual instance string Draw(int32 n) cil managed
  {
    ldstr "circle-int"
    ret
  }
  .method public hidebysig virtual instance string Draw(string s) cil managed
  {
    ldstr "circle-string"
    ret
  }
  .method public hidebysig instance string '$BASEDraw'(int32 n) cil managed
  {
    ldarg.0
    ldarg.1
    call instance string BaseCalls.Shape::Draw(int32)
    ret
  }
  .method public hidebysig instance string '$BASEDraw'(string s) cil managed
  {
    ldarg.0
    ldarg.1
    call instance string BaseCalls.Shape::Draw(string)
    ret
  }
}
