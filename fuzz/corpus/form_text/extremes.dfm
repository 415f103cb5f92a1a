object F: TForm
  Width = $7FFFFFFF
  object G: TWinGL
    Width = -2147483648
    Left = 2147483647
    Anchors = []
  end
end
