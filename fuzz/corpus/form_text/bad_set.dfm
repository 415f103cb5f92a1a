object F: TForm
  object G: TWinGL
    Capabilities = [DEPTH_TEST, FOG
  end
end
