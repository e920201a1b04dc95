SELECT ID FROM Stock "a.b"
