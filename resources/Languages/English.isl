; Pelmora language file: English. UTF-8 text.
; [Messages] holds the message texts; every other section is named after a window and sets
; "Control.Property=value" (a bare "Property=value" addresses the window itself).
; Lists (Items, Columns) are joined by "||". A value cannot contain "=".

[Messages]
MS_Error=Error
MS_Warning=Warning
MS_Confirm=Confirm
MS_Info=Information
MS_NotExists=The folder does not exist! Please choose another output folder.
MS_NotWrite=This folder cannot be written to. Please choose another output folder.
MS_Convert=Do you really want to do this?
MS_StopConvert=Do you really want to cancel the conversion?
MS_SaveTo=The converted files will be saved to:
MS_AddSource=Please add the source files to convert first.
MS_Del1=Remove the selected source files from the list?
MS_Del2=Remove all source files from the list?
MS_Ready=Preparing
MS_Press=Processing
MS_Opening=Opening...
MS_Succeed=The files were converted! They were saved to:
MS_Fail=Conversion errors
MS_Canceled=The conversion was cancelled.
MS_Size=Size:
MS_Open=Open
MS_Original=Same as source
MS_SelItem=Please choose a condition
MS_OpenError=The file could not be opened.
MS_HasErrFile=Some files were duplicates or could not be read; they were not added.
MS_AllImages=All images
MS_AllFiles=All files
MS_ListInfo=%1 files, %2 selected

[FrmConvert]
BtnMenu.Hint=Main menu
BtnOpenDFolder.Hint=Open the output folder
BtnHelp.Hint=Help
BtnSysMinSize.Hint=Minimise
BtnSysClose.Hint=Close
M_Help.Caption=Help
M_Language.Caption=Language
M_Close.Caption=Exit
PM_SelAll.Caption=Select all
PM_SelNone.Caption=Select none
PM_SelD.Caption=Invert selection
PM_DelAll.Caption=Remove all
PM_DelSel.Caption=Remove selected
PM_TopDelAll.Caption=Remove all
PM_TopDelSel.Caption=Remove selected
BtnAdd.Caption=Add images
BtnStartConvert.Caption=Convert
BtnClear.Hint=Clear the list
ListViewFiles.Columns=File||Size||Folder
PanelListInfo.Caption=Click "Add images" or drag image files here
ComboBoxView.Items=Source||Converted result||None
BtnOpenMB.Hint=Open a template file
BtnSaveMB.Hint=Save the current settings as a template
TabSheetGeneral.Caption=General
TabSheetSize.Caption=Size
TabSheetEffect.Caption=Effect
TabSheetWatermark.Caption=Watermark
LabelPath.Caption=Output
BtnSelPath.Caption=Change
LabelType.Caption=Format
LabelColor.Caption=Colour
LabelQuality.Caption=Quality
LabelCompression.Caption=Compress
LabelMaxSize.Caption=Max size
CheckBoxExif.Caption=Keep EXIF (JPEG)
CheckBoxDPI.Caption=DPI
LabelPaper.Caption=Paper
LabelMargin.Caption=Margin
CheckBoxInOne.Caption=Merge into one file
CheckBoxIcoTran.Caption=Transparency
CheckBoxDelAP.Caption=Remove alpha channel
CheckBoxRotate.Caption=Rotate
ComboBoxRote.Items=90° counter-clockwise||90° clockwise||180°||Flip vertically||Flip horizontally
CheckBoxResize.Caption=Resize
RadioGroupResize.Items=By percentage||To size
LabelWidth.Caption=Width
LabelHeight.Caption=Height
RadioGroupSize.Items=Stretch||Stretch and crop||Fit
CheckBoxFill.Caption=Fill the blank
PanelColor.Hint=Fill colour
RadioGroupBright.Caption=Brightness
RadioGroupBright.Items=Raise||Lower||Unchanged
LabelBrightValue.Caption=Value
RadioGroupContrast.Caption=Contrast
RadioGroupContrast.Items=Raise||Lower||Unchanged
LabelContrastValue.Caption=Value
CheckBoxShuiYin.Caption=Watermark
BtnSelFile.Hint=Open a watermark file
BtnWriteText.Caption=Text watermark
BtnWriteText.Hint=Text watermark
BtnSaveWM.Caption=Save as PNG
BtnSaveWM.Hint=Save as PNG
GroupBoxPos.Caption=Position
GroupBoxMargin.Caption=Margin
LabelWMTrans.Caption=Opacity
LabelWMScale.Caption=Scale (%)
BtnCancel.Caption=Cancel

[FrmSaveMsg]
RadioButtonOPath.Caption=Same folder as the source file
BtnModify.Caption=Change
LabelSameFile.Caption=If a file of the same name exists there:
RadioButtonRename.Caption=Rename (original name - number)
RadioButtonCover.Caption=Overwrite it
BtnOk.Caption=OK
BtnCancel.Caption=Cancel
BtnSysClose.Hint=Close

[FrmEndMsg]
BtnOpen.Caption=Open folder
BtnClose.Caption=Close
BtnSysClose.Hint=Close

[FrmMultiSel]
Caption=Information
LabelCaption.Caption=The file holds %n images
LabelSelOne1.Caption=Add image
LabelSelOne2.Caption=of the file
LabelSelAll.Caption=Add all images
BtnClose.Caption=OK
BtnSysClose.Hint=Close

[FrmTextWatermark]
Caption=Text watermark
LabelInfo1.Caption=Click "Add text", then click on the canvas to place a text box. You can add several text boxes.
LabelInfo2.Caption=Double-click a text box on the canvas to edit its text.
LabelInfo3.Caption=Select a text box and set its font style, rotation angle, shadow and so on.
BtnAdd.Caption=Add text
FontComboBoxName.Hint=Font name
SpinEditFontSize.Hint=Font size
ColorComboBoxFont.Hint=Font colour
BtnBold.Hint=Bold
BtnItalic.Hint=Italic
BtnfsUnderline.Hint=Underline
SpinEditAngle.Hint=Rotation angle
CheckBoxShadow.Caption=Shadow
LabelWidth.Caption=Width
LabelHeight.Caption=Height
LabelTran.Caption=Opacity
LabelColor.Caption=Colour
BtnFit.Hint=Fit
BtnReal.Hint=Actual size
BtnZoomIn.Hint=Zoom in
BtnZoomOut.Hint=Zoom out
BtnOk.Caption=OK
BtnCancel.Caption=Cancel
BtnSysClose.Hint=Close
