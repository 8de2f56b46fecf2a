; Pelmora 语言文件：简体中文。UTF-8 文本。
; [Messages] 为消息文字；其余每节以窗口命名，格式为 "控件.属性=值"（单独的 "属性=值" 指窗口本身）。
; 列表（Items、Columns）用 "||" 连接。值中不能含有 "="。

[Messages]
MS_Error=错误
MS_Warning=警告
MS_Confirm=确认
MS_Info=提示
MS_NotExists=文件夹不存在！请重新选择合适的输出文件夹。
MS_NotWrite=没有权限写入，请重新选择合适的输出文件夹。
MS_Convert=确实要这样执行吗？
MS_StopConvert=确实要取消转换吗？
MS_SaveTo=转换后文件保存到：
MS_AddSource=请先添加需要转换的源文件
MS_Del1=从列表中移除选择的源文件，确定吗？
MS_Del2=从列表中移除所有源文件，确定吗？
MS_Ready=准备
MS_Press=正在处理
MS_Opening=正在打开...
MS_Succeed=文件转换成功！转换后文件被保存到：
MS_Fail=文件转换错误
MS_Canceled=转换被取消
MS_Size=尺寸:
MS_Open=打开
MS_Original=原始格式
MS_SelItem=请选择条件
MS_OpenError=文件打开错误
MS_HasErrFile=添加到列表时发现有重复或无法识别的文件，这些文件已被忽略。
MS_AllImages=图片文件
MS_AllFiles=所有文件
MS_ListInfo=共 %1 个，选择 %2 个

[FrmConvert]
BtnMenu.Hint=主菜单
BtnOpenDFolder.Hint=打开输出文件夹
BtnHelp.Hint=帮助
BtnSysMinSize.Hint=最小化
BtnSysClose.Hint=关闭
M_Help.Caption=帮助
M_Language.Caption=语言
M_Close.Caption=退出
BtnAdd.Caption=添加源图
BtnStartConvert.Caption=开始转换
BtnClear.Hint=清除列表
ListViewFiles.Columns=文件||尺寸||路径
PanelListInfo.Caption=点击“添加源图”或拖动图片文件到这里
ComboBoxView.Items=源图||转换后效果||无
BtnOpenMB.Hint=打开模板文件
BtnSaveMB.Hint=当前设置保存为模板
TabSheetGeneral.Caption=常规
TabSheetSize.Caption=尺寸
TabSheetEffect.Caption=效果
TabSheetWatermark.Caption=水印
LabelPath.Caption=输出到
BtnSelPath.Caption=更改
LabelType.Caption=输出格式
LabelColor.Caption=颜色
LabelQuality.Caption=品质
LabelCompression.Caption=压缩
LabelMaxSize.Caption=最大尺寸
CheckBoxExif.Caption=保留EXIF(JPEG)
CheckBoxDPI.Caption=DPI
LabelPaper.Caption=纸张
LabelMargin.Caption=边距
CheckBoxInOne.Caption=合并输出
CheckBoxIcoTran.Caption=透明处理
CheckBoxDelAP.Caption=移除透明通道
CheckBoxRotate.Caption=旋转
ComboBoxRote.Items=逆时针90度||顺时针90度||180度||垂直翻转||水平翻转
CheckBoxResize.Caption=调整大小
RadioGroupResize.Items=按比例  ||指定尺寸
LabelWidth.Caption=宽度
LabelHeight.Caption=高度
RadioGroupSize.Items=拉伸 ||拉伸剪切 ||适合
CheckBoxFill.Caption=填充空白
PanelColor.Hint=填充颜色
RadioGroupBright.Caption=亮度
RadioGroupBright.Items=增大||减小||无变化
LabelBrightValue.Caption=值
RadioGroupContrast.Caption=对比度
RadioGroupContrast.Items=增大||减小||无变化
LabelContrastValue.Caption=值
CheckBoxShuiYin.Caption=水印
BtnSelFile.Hint=打开水印文件
BtnWriteText.Caption=编辑文字水印
BtnWriteText.Hint=编辑文字水印
BtnSaveWM.Caption=保存为PNG
BtnSaveWM.Hint=保存为PNG
GroupBoxPos.Caption=位置
GroupBoxMargin.Caption=边距
LabelWMTrans.Caption=透明度
LabelWMScale.Caption=比例 (%)
BtnCancel.Caption=取消

[FrmSaveMsg]
RadioButtonOPath.Caption=与源文件相同文件夹
BtnModify.Caption=更改
LabelSameFile.Caption=如果该位置包含同名文件：
RadioButtonRename.Caption=重命名（命名规则：原文件名 - 数字）
RadioButtonCover.Caption=覆盖同名文件
BtnOk.Caption=确 定
BtnCancel.Caption=取 消
BtnSysClose.Hint=关闭

[FrmEndMsg]
BtnOpen.Caption=打开文件夹
BtnClose.Caption=关 闭
BtnSysClose.Hint=关闭

[FrmMultiSel]
Caption=提示
LabelCaption.Caption=文件中包含 %n 张图片
LabelSelOne1.Caption=添加第
LabelSelOne2.Caption=张图片
LabelSelAll.Caption=添加全部图片
BtnClose.Caption=确 定
BtnSysClose.Hint=关闭

[FrmTextWatermark]
Caption=文字水印
BtnOk.Caption=确 定
BtnCancel.Caption=取 消
BtnSysClose.Hint=关闭
