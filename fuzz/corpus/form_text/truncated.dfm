object F: TForm
  Caption = 'a' + #
  OnCreate = Nothing
