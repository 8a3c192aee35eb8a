class Calc 5
instance 5 12
fn 5 Add return 42
fn 5 Hello text hello
fn 5 Echo echo
fn 5 Boom throw kaboom
fn 5 Scope status -2
fn 5 Init return 1
fn 5 ClassCtor return 2
fn 5 InstInit return 3
fn 5 Counter return 9
