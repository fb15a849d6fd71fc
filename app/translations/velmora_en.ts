<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>velmora</name>
    <message>
        <source>JPG格式</source>
        <translation>JPG</translation>
    </message>
    <message>
        <source>BMP格式</source>
        <translation>BMP</translation>
    </message>
    <message>
        <source>TIF格式</source>
        <translation>TIF</translation>
    </message>
    <message>
        <source>PNG格式</source>
        <translation>PNG</translation>
    </message>
    <message>
        <source>WEBP格式</source>
        <translation>WebP</translation>
    </message>
    <message>
        <source>JXL格式</source>
        <translation>JPEG XL</translation>
    </message>
    <message>
        <source>AVIF格式</source>
        <translation>AVIF</translation>
    </message>
    <message>
        <source>HEIC格式</source>
        <translation>HEIC</translation>
    </message>
</context>
<context>
    <name>velmora::app::ConverterWindow</name>
    <message>
        <source>转换成功：%1</source>
        <translation>Converted: %1</translation>
    </message>
    <message>
        <source>转换失败：找不到源文件</source>
        <translation>Conversion failed: the source file is not there</translation>
    </message>
    <message>
        <source>转换失败：无法识别或读取源图像</source>
        <translation>Conversion failed: the source picture is of an unknown kind or cannot be read</translation>
    </message>
    <message>
        <source>转换失败：无法写入目标文件</source>
        <translation>Conversion failed: the target file cannot be written</translation>
    </message>
    <message>
        <source>转换失败：参数错误</source>
        <translation>Conversion failed: bad arguments</translation>
    </message>
    <message>
        <source>转换失败：未知错误（代码 %1）</source>
        <translation>Conversion failed: unknown error (code %1)</translation>
    </message>
    <message>
        <source>格式选择</source>
        <translation>Format</translation>
    </message>
    <message>
        <source>选择图片</source>
        <comment>the narrow upright button; a short word in English</comment>
        <translation>Open</translation>
    </message>
    <message>
        <source>图片预览</source>
        <translation>Preview</translation>
    </message>
    <message>
        <source>开始转换</source>
        <translation>Convert</translation>
    </message>
    <message>
        <source>把图片拖至窗口也可选择图片</source>
        <translation>Or drop a picture here</translation>
    </message>
    <message>
        <source>TIF或PNG格式</source>
        <translation>TIF or PNG format</translation>
    </message>
    <message>
        <source>选择图片</source>
        <translation>Choose a picture</translation>
    </message>
    <message>
        <source>选择要转换的图片</source>
        <translation>Choose the picture to convert</translation>
    </message>
    <message>
        <source>未载入图像</source>
        <translation>No picture loaded</translation>
    </message>
    <message>
        <source>正在转换：%1%</source>
        <translation>Converting: %1%</translation>
    </message>
    <message>
        <source>图像文件</source>
        <translation>Pictures</translation>
    </message>
    <message>
        <source>所有文件(*.*)</source>
        <translation>All files (*.*)</translation>
    </message>
    <message>
        <source>%1
原因：%2</source>
        <translation>%1
Reason: %2</translation>
    </message>
    <message>
        <source>转换结束：%1 张图片中 %2 张转换成功</source>
        <translation>Done: %2 of %1 pictures converted</translation>
    </message>
    <message>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>（原因：%1）</source>
        <translation> (reason: %1)</translation>
    </message>
    <message>
        <source>其余 %1 张未转换：窗口已关闭</source>
        <translation>%1 more not converted: the window was closed</translation>
    </message>
    <message>
        <source>已选择 %1 张图片</source>
        <translation>%1 pictures chosen</translation>
    </message>
    <message>
        <source>正在转换：%1/%2 %3%</source>
        <translation>Converting: %1/%2 %3%</translation>
    </message>
</context>
<context>
    <name>velmora::app::FormServices</name>
    <message>
        <source>信息：</source>
        <translation>Information</translation>
    </message>
</context>
</TS>
