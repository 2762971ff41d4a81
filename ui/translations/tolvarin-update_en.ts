<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_TW">
<context>
    <name>UpdateWindow</name>
    <message>
        <location filename="../translation.cpp" line="16"/>
        <source>Database更新</source>
        <translation>Update Database</translation>
    </message>
    <message>
        <location filename="../translation.cpp" line="17"/>
        <source>離開</source>
        <translation>Exit</translation>
    </message>
    <message>
        <location filename="../translation.cpp" line="18"/>
        <source>語音資料更新</source>
        <translation>Update Voice Data</translation>
    </message>
    <message>
        <location filename="../translation.cpp" line="19"/>
        <source>開啟Com Port</source>
        <translation>Open COM Port</translation>
    </message>
    <message>
        <location filename="../translation.cpp" line="20"/>
        <source>語音測試</source>
        <translation>Voice Test</translation>
    </message>
    <message>
        <location filename="../translation.cpp" line="21"/>
        <source>Database版本：</source>
        <translation>Database version:</translation>
    </message>
    <message>
        <location filename="../translation.cpp" line="22"/>
        <source>關於 Update</source>
        <translation>About Update</translation>
    </message>
    <message>
        <location filename="../translation.cpp" line="23"/>
        <source>確定</source>
        <translation>OK</translation>
    </message>
    <message>
        <location filename="../translation.cpp" line="24"/>
        <source>關於 Update(&amp;A)...</source>
        <translation>&amp;About Update...</translation>
    </message>
    <message>
        <location filename="../translation.cpp" line="29"/>
        <source>Firmware版本：</source>
        <translation>Firmware version: </translation>
    </message>
    <message>
        <location filename="../translation.cpp" line="30"/>
        <source>Database版本 ： </source>
        <translation>Database version: </translation>
    </message>
</context>
</TS>
