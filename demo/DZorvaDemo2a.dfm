object Form1: TForm1
  Left = 193
  Top = 111
  Width = 544
  Height = 358
  Caption = 'VCL Version of Zorva Demo'
  Color = clBtnFace
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  ActiveControl = WinGL1
  OldCreateOrder = False
  OnCreate = FormCreate
  PixelsPerInch = 96
  TextHeight = 13
  object WinGL1: TWinGL
    Left = 0
    Top = 0
    Width = 544
    Height = 358
    Align = alClient
    Cursor = crCross
    GLMode = glAutomatic
    Capabilities = []
    ClearColor.Blue = 0.2
    ClearDepth = 1
    YFieldOfView = 45
    ZNear = 1
    ZFar = 800
    TabOrder = 0
    OnCreateGL = WinGL1CreateGL
    OnPaint = WinGL1Paint
    OnKeypress = WinGL1Keypress
    OnMouseDown = WinGL1MouseDown
    OnMouseMove = WinGL1MouseMove
    OnMouseUp = WinGL1MouseUp
    OnResize = WinGL1Resize
    object LodImage: TZIPTexture
      Left = 144
      Top = 320
      Width = 256
      Height = 32
      ZIPFile = ZIPFile1
      ZIPName = 'lod32.TEX'
      AutoSize = False
      Transparent = True
      AlphaBlending = 0.5
      OnPaint = LodImagePaint
      Anchors = [akBottom]
      Visible = True
    end
    object MenuImage: TZIPTexture
      Left = 412
      Top = 100
      Width = 128
      Height = 256
      ZIPFile = ZIPFile1
      ZIPName = 'menu32.TEX'
      AutoSize = False
      Transparent = True
      AlphaBlending = 0.8
      OnPaint = MenuImagePaint
      Anchors = [akRight, akBottom]
      Visible = True
    end
    object LogoImage: TZIPTexture
      Left = 0
      Top = 230
      Width = 128
      Height = 128
      ZIPFile = ZIPFile1
      ZIPName = 'logo32.TEX'
      AutoSize = True
      Transparent = True
      AlphaBlending = 1
      Anchors = [akLeft, akBottom]
      Visible = True
    end
    object FPSImage: TZIPTexture
      Left = 29
      Top = 248
      Width = 52
      Height = 16
      ZIPFile = ZIPFile1
      ZIPName = 'fps24.tex'
      AutoSize = False
      Transparent = False
      AlphaBlending = 1
      OnPaint = FPSImagePaint
      Anchors = [akLeft, akBottom]
      Visible = True
    end
    object CursorImage: TZIPTexture
      Left = 424
      Top = 208
      Width = 32
      Height = 32
      ZIPFile = ZIPFile1
      ZIPName = 'Cursor32.TEX'
      AutoSize = True
      Transparent = True
      AlphaBlending = 0.8
      Visible = True
    end
  end
  object ApplicationEvents1: TApplicationEvents
    OnIdle = ApplicationEvents1Idle
  end
  object ZIPFile1: TZIPFile
  end
end
